// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { MAIN_ROUTES, PUBLIC_PREFIX, PUBLIC_ROUTES } from "../../routes";
import OverviewPage from "../../views/OverviewPage.svelte";
import { address_of } from "../router/location.svelte";
import { below_prefix, match_route } from "../router/match";
import MainShell from "./MainShell.svelte";
import PublicShell from "./PublicShell.svelte";
import { ROOT_ROUTES } from "./root_routes";

const view = (pattern: string) => MAIN_ROUTES.find((r) => r.pattern === pattern)!.component;
const publicView = (pattern: string) => PUBLIC_ROUTES.find((r) => r.pattern === pattern)!.component;

/** The layout, view and parameters an address shows. */
function resolve(address: string) {
  const layout = match_route(ROOT_ROUTES, address)!.component;
  const table = layout === PublicShell ? PUBLIC_ROUTES : MAIN_ROUTES;
  const inner = layout === PublicShell ? below_prefix(address, PUBLIC_PREFIX)! : address;
  const matched = match_route(table, inner);
  return { layout, view: matched?.component ?? null, params: matched?.params ?? null };
}

describe("routes", () => {
  it.each([
    ["/", MainShell, OverviewPage, {}],
    ["/drive/3f2a9c", MainShell, view("/drive/:path"), { path: "3f2a9c" }],
    ["/drive/a%20b", MainShell, view("/drive/:path"), { path: "a b" }],
    ["/settings", MainShell, view("/settings"), {}],
    ["/drive", MainShell, OverviewPage, {}],
    ["/drive/", MainShell, OverviewPage, {}],
    ["/drive/a/b", MainShell, OverviewPage, {}],
    ["/nowhere", MainShell, OverviewPage, {}],
    ["/publicity", MainShell, OverviewPage, {}],
    ["/public/settings", PublicShell, publicView("/settings"), {}],
    ["/public/update", PublicShell, publicView("/update"), {}],
    ["/public/terms", PublicShell, publicView("/terms"), {}],
    ["/public/terms?closable=true", PublicShell, publicView("/terms"), {}],
    ["/drive/3f2a9c?x=1", MainShell, view("/drive/:path"), { path: "3f2a9c" }],
  ])("%s shows its layout and view", (address, layout, shown, params) => {
    expect(resolve(address)).toEqual({ layout, view: shown, params });
  });

  it.each(["/public", "/public/", "/public/nowhere", "/public/settings/x"])(
    "%s shows the secondary layout with no view",
    (address) => {
      expect(resolve(address)).toEqual({ layout: PublicShell, view: null, params: null });
    },
  );

  it("reads the address from the fragment, the overview's when there is none", () => {
    expect(["", "#", "#/", "#/drive/x"].map(address_of)).toEqual(["/", "/", "/", "/drive/x"]);
  });
});
