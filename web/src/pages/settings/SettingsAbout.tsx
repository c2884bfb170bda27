// Stand-in until the settings pages land.
export function SettingsAbout() {
  return <h1 className="font-display text-fs-lg">ABOUT</h1>
}
