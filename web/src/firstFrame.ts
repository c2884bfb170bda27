// The entry document carries the music page's first frame as markup (see
// prerender.tsx), drawn as soon as the document and its stylesheet are in.
// The window opens the document at the root, which the routes send on to the
// music page; taking that step before anything renders lets the markup, and
// then the script's first render, be the music page. A window opened at any
// other route must not show the music page's markup: the document element is
// marked, the stylesheet hides the markup under that mark, and the script
// renders the route afresh.

export const FIRST_FRAME_PATH = '/music'
export const OTHER_ROUTE_ATTRIBUTE = 'data-other-route'

/** Runs in the head, before the body is parsed. */
export function takeEntryRoute(): void {
  const { pathname, search, hash } = window.location
  if (pathname === '/') window.history.replaceState(window.history.state, '', `${FIRST_FRAME_PATH}${search}${hash}`)
  else if (pathname !== FIRST_FRAME_PATH) document.documentElement.setAttribute(OTHER_ROUTE_ATTRIBUTE, '')
}

/** Whether the root holds the first frame's markup for this route, to be taken over. */
export function showsFirstFrame(root: HTMLElement): boolean {
  return root.firstElementChild !== null && window.location.pathname === FIRST_FRAME_PATH
}

/** Empties the root of markup that is not this route's. */
export function dropFirstFrame(root: HTMLElement): void {
  root.replaceChildren()
  document.documentElement.removeAttribute(OTHER_ROUTE_ATTRIBUTE)
}
