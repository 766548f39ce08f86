#!/usr/bin/env python3
"""Turns config/app.json and config/grant.json into C++ data for src/shell/config.h.

usage: gen_config.py APP_JSON GRANT_JSON OUTPUT_CPP PROJECT_VERSION UPDATE_ENDPOINT UPDATER_PUBLIC_KEY
"""
import json
import sys

WINDOW_INTS = [("width", "width"), ("height", "height"), ("minWidth", "min_width"),
               ("minHeight", "min_height"), ("maxWidth", "max_width"), ("maxHeight", "max_height")]
WINDOW_BOOLS = [("create", "create"), ("resizable", "resizable"), ("maximizable", "maximizable"),
                ("minimizable", "minimizable"), ("closable", "closable"), ("alwaysOnTop", "always_on_top"),
                ("alwaysOnBottom", "always_on_bottom"), ("visible", "visible"), ("focus", "focus"),
                ("decorations", "decorations"), ("hiddenTitle", "hidden_title"), ("shadow", "shadow"),
                ("dragDropEnabled", "drag_drop_enabled"), ("fullscreen", "fullscreen"),
                ("maximized", "maximized"), ("transparent", "transparent"),
                ("visibleOnAllWorkspaces", "visible_on_all_workspaces"),
                ("contentProtected", "content_protected"), ("skipTaskbar", "skip_taskbar"),
                ("acceptFirstMouse", "accept_first_mouse"), ("incognito", "incognito"),
                ("zoomHotkeysEnabled", "zoom_hotkeys_enabled"),
                ("browserExtensionsEnabled", "browser_extensions_enabled"),
                ("useHttpsScheme", "use_https_scheme")]


def fail(message):
    sys.stderr.write("gen_config: " + message + "\n")
    sys.exit(1)


def lit(text):
    if not isinstance(text, str):
        fail("expected a text, got %r" % (text,))
    return json.dumps(text, ensure_ascii=True) + "sv"


def views(name, items):
    body = ", ".join(lit(i) for i in items)
    return "constexpr std::string_view %s[] = {%s};\n" % (name, body) if items else \
        "constexpr std::span<const std::string_view> %s{};\n" % name


def main():
    if len(sys.argv) != 7:
        fail(__doc__)
    app_path, grant_path, out_path, project_version, endpoint, pubkey = sys.argv[1:]
    with open(app_path, encoding="utf-8") as f:
        app = json.load(f)
    with open(grant_path, encoding="utf-8") as f:
        grant = json.load(f)
    if app["version"] != project_version:
        fail("config version %s differs from the project version %s" % (app["version"], project_version))

    def subst(text):
        return text.replace("@UPDATE_ENDPOINT@", endpoint).replace("@UPDATER_PUBLIC_KEY@", pubkey)

    out = ["// Generated from config/app.json and config/grant.json; do not edit.\n",
           "#include \"shell/config.h\"\n\n#include <string_view>\n\n",
           "namespace bramblebox::shell {\nnamespace {\nusing namespace std::string_view_literals;\n\n"]

    windows = app["app"]["windows"]
    known = {k for k, _ in WINDOW_INTS} | {k for k, _ in WINDOW_BOOLS} | {"label", "url", "title"}
    rows = []
    for w in windows:
        unknown = set(w) - known
        if unknown:
            fail("unknown window settings: " + ", ".join(sorted(unknown)))
        fields = [".label = %s" % lit(w["label"]), ".url = %s" % lit(w["url"]), ".title = %s" % lit(w["title"])]
        fields += [".%s = %d" % (c, int(w[k])) for k, c in WINDOW_INTS if k in w]
        fields += [".%s = %s" % (c, "true" if w[k] else "false") for k, c in WINDOW_BOOLS if k in w]
        rows.append("    WindowConfig{" + ", ".join(fields) + "}")
    out.append("constexpr WindowConfig kWindows[] = {\n" + ",\n".join(rows) + "\n};\n\n")

    updater = app["plugins"]["updater"]
    out.append(views("kEndpoints", [subst(e) for e in updater["endpoints"]]))
    out.append(views("kGrantWindows", grant["windows"]))
    out.append(views("kFsAllow", grant["fsScope"]["allow"]))
    out.append(views("kFsDeny", grant["fsScope"]["deny"]))
    services = []
    for i, (service, ops) in enumerate(grant["services"].items()):
        if len(set(ops)) != len(ops):
            fail("duplicate operation in service " + service)
        out.append(views("kOps%d" % i, ops))
        services.append("    GrantedService{%s, kOps%d}" % (lit(service), i))
    out.append("constexpr GrantedService kServices[] = {\n" + ",\n".join(services) + "\n};\n\n")

    fs = app["plugins"]["fs"]
    out.append("constexpr AppConfig kConfig{\n")
    out.append("    .identity = {%s, %s, %s, %s, %s},\n" % tuple(
        lit(app[k]) for k in ("productName", "identifier", "version", "author", "description")))
    out.append("    .build = {%s, %s},\n" % (lit(app["build"]["frontendDist"]), lit(app["build"]["devUrl"])))
    out.append("    .windows = kWindows,\n")
    out.append("    .updater = {kEndpoints, %s},\n" % lit(subst(updater["pubkey"])))
    out.append("    .fs = {.require_literal_leading_dot = %s},\n" %
               ("true" if fs["requireLiteralLeadingDot"] else "false"))
    out.append("    .grant = {%s, kGrantWindows, %s, kServices, kFsAllow, kFsDeny},\n" %
               (lit(grant["capability"]), "true" if grant["local"] else "false"))
    out.append("};\n\n}  // namespace\n\nconst AppConfig& app_config() { return kConfig; }\n\n"
               "}  // namespace bramblebox::shell\n")

    text = "".join(out)
    try:
        with open(out_path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except OSError:
        pass
    with open(out_path, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main()
