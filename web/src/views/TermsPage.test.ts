// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen } from "@testing-library/svelte";
import TermsPage from "./TermsPage.svelte";

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  history.replaceState(null, "", "#");
});

function open_at(hash: string) {
  history.replaceState(null, "", hash);
  render(TermsPage);
}

describe("terms page", () => {
  it("shows the terms with the support address as a mail link", () => {
    open_at("#/public/terms");
    expect(screen.getByRole("heading", { level: 1, name: "Terms and conditions" })).toBeTruthy();
    expect(screen.getAllByRole("heading", { level: 2 }).length).toBeGreaterThan(1);
    expect(screen.getByText(/^Last updated:/)).toBeTruthy();
    expect(screen.getByRole("link", { name: "support@bramblebox.io" }).getAttribute("href")).toBe(
      "mailto:support@bramblebox.io",
    );
  });

  it("opened to be closed again, both close controls go back in the history", async () => {
    const back = vi.spyOn(history, "back").mockImplementation(() => {});
    open_at("#/public/terms?closable=true");
    await fireEvent.click(screen.getByRole("button", { name: "Close settings" }));
    await fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(back).toHaveBeenCalledTimes(2);
  });

  it.each(["#/public/terms", "#/public/terms?closable=", "#/public/terms?other=1"])(
    "at %s shows no close control",
    (hash) => {
      open_at(hash);
      expect(screen.queryByRole("button")).toBeNull();
    },
  );

  it("counts any non-empty closable as true", () => {
    open_at("#/public/terms?closable=no");
    expect(screen.getByRole("button", { name: "Close" })).toBeTruthy();
  });
});
