// jsdom lays nothing out, and the code editor measures text ranges after
// every update; give ranges empty boxes so those measurements come to nothing
// instead of failing in an animation frame. Imported by tests only.
const empty = () => new DOMRect(0, 0, 0, 0)
if (typeof Range !== 'undefined') {
  Range.prototype.getClientRects ??= function getClientRects() {
    return Object.assign([], { item: () => null }) as unknown as DOMRectList
  }
  Range.prototype.getBoundingClientRect ??= empty
}
