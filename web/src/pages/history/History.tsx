// Stand-in until the history page lands.
export function History() {
  return <h1 className="font-display text-fs-lg p-6">HISTORY</h1>
}
