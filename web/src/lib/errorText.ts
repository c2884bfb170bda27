// How a failure is kept as text: a host's error text as it is, an error
// object as "Name: message".
export function errorText(failure: unknown): string {
  if (typeof failure === 'string') return failure
  if (failure instanceof Error) return `${failure.name}: ${failure.message}`
  return String(failure)
}

// An error-like value (a DOMException from another realm is not an instance
// of this realm's Error) as an Error with the same name and message.
export function asError(failure: unknown): Error {
  if (failure instanceof Error) return failure
  const like = failure as { name?: unknown; message?: unknown } | null
  if (like !== null && typeof like === 'object' && typeof like.message === 'string') {
    const error = new Error(like.message)
    if (typeof like.name === 'string') error.name = like.name
    return error
  }
  return new Error(String(failure))
}
