// Stand-in until the settings pages land.
export function SettingsKeyboard() {
  return <h1 className="font-display text-fs-lg">KEYBOARD</h1>
}
