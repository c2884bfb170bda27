// Work that the first screen does not need waits until that screen is on the
// glass: one animation frame (the one that paints what was just rendered),
// then a task after it. A hidden page is given no frames, so it goes on at
// once; a frame that does not come within `maxWaitMs` does not hold it up
// either.

export function afterNextPaint(maxWaitMs = 250): Promise<void> {
  return new Promise((resolve) => {
    if (typeof requestAnimationFrame !== 'function' || document.visibilityState === 'hidden') {
      resolve()
      return
    }
    const timer = setTimeout(resolve, maxWaitMs)
    requestAnimationFrame(() =>
      setTimeout(() => {
        clearTimeout(timer)
        resolve()
      }, 0),
    )
  })
}
