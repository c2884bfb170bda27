// How a failure is kept as text: a host's error text as it is, an error
// object as "Name: message".
export function errorText(failure: unknown): string {
  if (typeof failure === 'string') return failure
  if (failure instanceof Error) return `${failure.name}: ${failure.message}`
  return String(failure)
}
