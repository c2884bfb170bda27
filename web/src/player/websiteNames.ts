// Names that songs written on the Strudel website use and the engine this
// player loads does not have. The website sets the engine up with more than
// the engine itself brings: short names for the drum machines (".bank("tr808")"),
// the ZZFX synths ("z_sawtooth"), a piano method (".piano()") and the
// sliders of its editor ("slider(0.5, 0, 1)", which the engine's transpiler
// turns into a call of the editor's "sliderWithID"). This player keeps its
// own set-up; a song that uses one of these names is told, in the user's
// own words, what to write instead.

// The drum machines of the sample set "tidal-drum-machines" by their full
// names (as the manifest names them, "RolandTR808_bd"), each with the short
// name the website gives it. The engine looks names up in lower case.
const BANKS_BY_FULL_NAME: Record<string, string> = {
  AJKPercusyn: 'Percysyn',
  AkaiLinn: 'Linn',
  AkaiMPC60: 'MPC60',
  AkaiXR10: 'XR10',
  AlesisHR16: 'HR16',
  AlesisSR16: 'SR16',
  BossDR110: 'DR110',
  BossDR220: 'DR220',
  BossDR55: 'DR55',
  BossDR550: 'DR550',
  CasioRZ1: 'RZ1',
  CasioSK1: 'SK1',
  CasioVL1: 'VL1',
  DoepferMS404: 'MS404',
  EmuDrumulator: 'Drumulator',
  EmuSP12: 'SP12',
  KorgDDM110: 'DDM110',
  KorgKPR77: 'KPR77',
  KorgKR55: 'KR55',
  KorgKRZ: 'KRZ',
  KorgM1: 'M1',
  KorgMinipops: 'Minipops',
  KorgPoly800: 'Poly800',
  KorgT3: 'T3',
  Linn9000: '9000',
  LinnLM1: 'LM1',
  LinnLM2: 'LM2',
  MoogConcertMateMG1: 'ConcertMateMG1',
  OberheimDMX: 'DMX',
  RhodesPolaris: 'Polaris',
  RhythmAce: 'Ace',
  RolandCompurhythm1000: 'Compurhythm1000',
  RolandCompurhythm78: 'Compurhythm78',
  RolandCompurhythm8000: 'Compurhythm8000',
  RolandD110: 'D110',
  RolandD70: 'D70',
  RolandDDR30: 'DDR30',
  RolandJD990: 'JD990',
  RolandMC202: 'MC202',
  RolandMC303: 'MC303',
  RolandMT32: 'MT32',
  RolandR8: 'R8',
  RolandS50: 'S50',
  RolandSH09: 'SH09',
  RolandSystem100: 'System100',
  RolandTR505: 'TR505',
  RolandTR606: 'TR606',
  RolandTR626: 'TR626',
  RolandTR707: 'TR707',
  RolandTR727: 'TR727',
  RolandTR808: 'TR808',
  RolandTR909: 'TR909',
  SakataDPM48: 'DPM48',
  SequentialCircuitsDrumtracks: 'CircuitsDrumtracks',
  SequentialCircuitsTom: 'CircuitsTom',
  SergeModular: 'Serge',
  SimmonsSDS400: 'SDS400',
  SimmonsSDS5: 'SDS5',
  SoundmastersR88: 'R88',
  UnivoxMicroRhythmer12: 'MicroRhythmer12',
  ViscoSpaceDrum: 'SpaceDrum',
  XdrumLM8953: 'LM8953',
  YamahaRM50: 'RM50',
  YamahaRX21: 'RX21',
  YamahaRX5: 'RX5',
  YamahaRY30: 'RY30',
  YamahaTG33: 'TG33',
}

const FULL_BANK_BY_SHORT = new Map<string, string>(
  Object.entries(BANKS_BY_FULL_NAME).map(([full, short]) => [short.toLowerCase(), full]),
)
// The website's short name for the Percusyn is spelled with a "y"; the
// machine's own spelling is taken too.
FULL_BANK_BY_SHORT.set('percusyn', 'AJKPercusyn')

/** The full name of a drum machine the website knows by `short`, any case. */
export function fullBankName(short: string): string | null {
  return FULL_BANK_BY_SHORT.get(short.toLowerCase()) ?? null
}

// The website's ZZFX synths, each with the engine's own synth that plays the
// same wave; null where the engine has none like it.
const WEBSITE_SYNTHS: Record<string, string | null> = {
  z_sine: 'sine',
  z_sawtooth: 'sawtooth',
  z_triangle: 'triangle',
  z_square: 'square',
  z_noise: 'white',
  z_tan: null,
  zzfx: null,
}

/**
 * For a synth of the website: the engine's synth to write instead, or null
 * when it has none like it. Undefined for any other name.
 */
export function engineSynthFor(sound: string): string | null | undefined {
  const key = sound.toLowerCase()
  return Object.hasOwn(WEBSITE_SYNTHS, key) ? WEBSITE_SYNTHS[key] : undefined
}

/**
 * Pattern methods the website adds to the engine, each with what to write
 * in this player instead.
 */
export const WEBSITE_METHODS: Record<string, string> = {
  // The website's piano plays the piano samples, panned by pitch.
  piano: 'Write .s("piano") instead of .piano(): it plays the same piano samples.',
  // Sends to a MIDI device, through a package the website loads.
  midi: 'This player sends no notes to MIDI devices: leave out .midi() and choose a sound with .s(...), such as .s("piano").',
  // Sends to SuperDirt over OSC, through a package the website loads.
  osc: 'This player sends nothing over OSC to SuperDirt: leave out .osc() and the pattern plays through this player\'s own sounds.',
}

// The name the engine's transpiler gives every slider(...) of a song.
export const SLIDER_INTERNAL_NAME = 'sliderWithID'

const SLIDER_CALL = /\bslider\s*\(([^()]*)\)/

/**
 * The song's first slider(...) as the user wrote it, with the value it
 * starts at (its first argument); null when the code has none that simple.
 */
export function firstSlider(code: string): { call: string; value: string } | null {
  const match = SLIDER_CALL.exec(code)
  if (match === null) return null
  const args = match[1].split(',').map((arg) => arg.trim())
  if (args[0] === '') return null
  return { call: `slider(${args.join(', ')})`, value: args[0] }
}
