// Hash addresses: the part of the page address after "#" names the view. A route
// pattern is "*" (any address), an address with ":name" segments that take one
// segment each, or such an address ending in "/*", which also takes everything
// below it.

/** One row of a route table. */
export interface Route<C> {
  pattern: string;
  component: C;
}

/** The route an address matched, with its parameters decoded. */
export interface RouteMatch<C> {
  component: C;
  params: Record<string, string>;
}

function match_pattern(pattern: string, address: string): Record<string, string> | null {
  if (pattern === "*") return {};
  const wildcard = pattern.endsWith("/*");
  const wanted = (wildcard ? pattern.slice(0, -2) : pattern).split("/");
  const given = address.split("/");
  if (wildcard ? given.length < wanted.length : given.length !== wanted.length) return null;
  const params: Record<string, string> = {};
  for (let i = 0; i < wanted.length; ++i) {
    if (wanted[i].startsWith(":")) {
      if (given[i] === "") return null;
      try {
        params[wanted[i].slice(1)] = decodeURIComponent(given[i]);
      } catch {
        return null;
      }
    } else if (wanted[i] !== given[i]) {
      return null;
    }
  }
  return params;
}

/**
 * The first route of `table` that `address` matches, or null for none. A query
 * ("?" and what follows) takes no part in matching; a view reads it from the
 * address itself.
 */
export function match_route<C>(table: readonly Route<C>[], address: string): RouteMatch<C> | null {
  const path = address.split("?", 1)[0];
  for (const route of table) {
    const params = match_pattern(route.pattern, path);
    if (params) return { component: route.component, params };
  }
  return null;
}

/** The address below `prefix` ("" for the prefix itself), or null when `address` is not under it. */
export function below_prefix(address: string, prefix: string): string | null {
  if (address === prefix) return "";
  return address.startsWith(prefix + "/") ? address.slice(prefix.length) : null;
}
