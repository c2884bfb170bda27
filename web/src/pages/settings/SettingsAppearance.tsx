// Stand-in until the settings pages land.
export function SettingsAppearance() {
  return <h1 className="font-display text-fs-lg">APPEARANCE</h1>
}
