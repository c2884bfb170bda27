// The record descriptions held against what the native side sends.
//
// records.fixture.json is every answer and event of the command driver for
// calls that show each optional field both filled and empty (written, and
// held against the native side, by tests/shell/records_fixture.sh). The
// types below make the type check of the build fail when a description
// drifts: each drift names the record and the key.
import { describe, expect, it } from 'vitest'
import fixture from './records.fixture.json'
import type * as Records from './records'
import type { BoundCommand, CommandAnswer } from './commands'

type Answers = typeof fixture.answers
type Events = typeof fixture.events
/** One answer of a command, as the driver wrote it. */
type Sent<C extends keyof Answers> = Answers[C][number]
type Element<A> = A extends readonly (infer E)[] ? E : never

// Every sample of each record the native side sends, from every command that
// sends it.
interface Samples {
  SongRecord:
    | Sent<'create_song'>
    | Sent<'update_song'>
    | NonNullable<Sent<'get_song'>>
    | Element<Sent<'get_songs'>>
  SongHistoryRecord: Element<Sent<'get_song_history'>>
  TranscriptionRecord: NonNullable<Sent<'get_transcription'>> | Element<Sent<'get_transcriptions'>['transcriptions']>
  TranscriptionsResponse: Sent<'get_transcriptions'>
  TranscriptionStats: Sent<'get_transcription_stats'>
  ExportResult: Sent<'export_transcriptions_csv'>
  Settings: Sent<'get_settings'>
  Keybinds: Sent<'get_keybinds'>
  PermissionInfo:
    | Sent<'check_microphone_permission'>
    | Sent<'check_accessibility_permission'>
    | Sent<'request_microphone_permission'>
    | Sent<'request_accessibility_permission'>
    | Sent<'check_all_permissions'>['microphone']
    | Sent<'check_all_permissions'>['accessibility']
  Permissions: Sent<'check_all_permissions'>
  ModelInfo: Sent<'get_model_info'>
  StreamChunk: Events['whisper-stream-chunk'][number]
  StreamError: Events['whisper-stream-error'][number]
}

// Records only the page sends (inputs) or only the page reads (SongDiff) are
// described elsewhere than in the driver's answers.
type PageOnly = 'CreateSongInput' | 'UpdateSongInput' | 'TranscriptionUpdate' | 'SongDiff' | 'SongDiffLine' | 'CharChange'

/** The keys of D that may be left out. */
type OptionalKeys<D> = { [K in keyof D]-?: object extends Pick<D, K> ? K : never }[keyof D]

/**
 * How the description D differs from the samples S: keys declared and never
 * sent, keys sent and not declared, keys declared as possibly absent though
 * always sent, keys whose sent values are not of the declared type.
 */
interface Drift<S, D> {
  neverSent: Exclude<keyof D, keyof S>
  undeclared: Exclude<keyof S, keyof D>
  declaredOptional: OptionalKeys<D>
  wrongType: { [K in keyof S & keyof D]: [S[K]] extends [D[K]] ? never : K }[keyof S & keyof D]
}
interface NoDrift {
  neverSent: never
  undeclared: never
  declaredOptional: never
  wrongType: never
}
// A drift fails here, naming the key: "Type '"audio_file_path"' is not
// assignable to type 'never'".
type Holds<X extends NoDrift> = X

// One line per record the native side sends.
export type SongRecordHolds = Holds<Drift<Samples['SongRecord'], Records.SongRecord>>
export type SongHistoryRecordHolds = Holds<Drift<Samples['SongHistoryRecord'], Records.SongHistoryRecord>>
export type TranscriptionRecordHolds = Holds<Drift<Samples['TranscriptionRecord'], Records.TranscriptionRecord>>
export type TranscriptionsResponseHolds = Holds<
  Drift<Samples['TranscriptionsResponse'], Records.TranscriptionsResponse>
>
export type TranscriptionStatsHolds = Holds<Drift<Samples['TranscriptionStats'], Records.TranscriptionStats>>
export type ExportResultHolds = Holds<Drift<Samples['ExportResult'], Records.ExportResult>>
export type SettingsHolds = Holds<Drift<Samples['Settings'], Records.Settings>>
export type KeybindsHolds = Holds<Drift<Samples['Keybinds'], Records.Keybinds>>
export type PermissionInfoHolds = Holds<Drift<Samples['PermissionInfo'], Records.PermissionInfo>>
export type PermissionsHolds = Holds<Drift<Samples['Permissions'], Records.Permissions>>
export type ModelInfoHolds = Holds<Drift<Samples['ModelInfo'], Records.ModelInfo>>
export type StreamChunkHolds = Holds<Drift<Samples['StreamChunk'], Records.StreamChunk>>
export type StreamErrorHolds = Holds<Drift<Samples['StreamError'], Records.StreamError>>

// Every record type of records.ts, by name.
interface RecordTypes {
  SongRecord: Records.SongRecord
  SongHistoryRecord: Records.SongHistoryRecord
  CreateSongInput: Records.CreateSongInput
  UpdateSongInput: Records.UpdateSongInput
  TranscriptionRecord: Records.TranscriptionRecord
  ExportResult: Records.ExportResult
  StreamChunk: Records.StreamChunk
  StreamError: Records.StreamError
  CharChange: Records.CharChange
  SongDiffLine: Records.SongDiffLine
  SongDiff: Records.SongDiff
  Settings: Records.Settings
  Keybinds: Records.Keybinds
  PermissionInfo: Records.PermissionInfo
  Permissions: Records.Permissions
  TranscriptionStats: Records.TranscriptionStats
  TranscriptionsResponse: Records.TranscriptionsResponse
  TranscriptionUpdate: Records.TranscriptionUpdate
  ModelInfo: Records.ModelInfo
}
// Every record that crosses towards the page has its samples (and its line
// above).
export type EveryRecordSampled = Holds<{
  neverSent: Exclude<Exclude<keyof RecordTypes, PageOnly>, keyof Samples>
  undeclared: Exclude<keyof Samples, keyof RecordTypes>
  declaredOptional: never
  wrongType: never
}>

// Each command's answers are values of the type commands.ts declares for it.
type Declared = { [C in BoundCommand]: CommandAnswer<C> }
// Commands the native side answers but no page sends: no binding to hold.
type Unbound =
  | 'get_transcription'
  | 'update_transcription'
  | 'get_transcription_count'
  | 'save_audio_to_temp'
  | 'create_record_button_window'
  | 'update_tray_icon'
  | 'check_microphone_permission'
  | 'check_accessibility_permission'
  | 'request_microphone_permission'
// Native commands the driver is not asked for: they act on the desktop (a
// window, the tray, sound) or answer a plain text. Every other one is
// recorded.
type Unrecorded =
  | 'focus_main_window'
  | 'renew_page_process'
  | 'create_record_button_window'
  | 'update_tray_icon'
  | 'play_audio_file'
  | 'get_device_fingerprint'
type Native = keyof Answers | Unrecorded
export type AnswersHold = Holds<{
  neverSent: never
  undeclared: Exclude<keyof Answers, BoundCommand | Unbound>
  declaredOptional: never
  wrongType: { [C in keyof Answers & BoundCommand]: [Sent<C>] extends [Declared[C]] ? never : C }[keyof Answers &
    BoundCommand]
}>

// Each list above keeps to its rule; a command that breaks one is named under
// the rule's key: a new binding whose command the driver does not record (add
// it to tests/shell/records_fixture.sh and renew the fixture, or to
// Unrecorded), a native command neither bound nor Unbound, a stale entry.
type NoneOf<X extends Record<string, never>> = X
export type CommandListsHold = NoneOf<{
  boundButNotRecorded: Exclude<BoundCommand, Native>
  neitherBoundNorUnbound: Exclude<Native, BoundCommand | Unbound>
  unboundButBound: Extract<Unbound, BoundCommand>
  unboundButNotNative: Exclude<Unbound, Native>
  unrecordedButRecorded: Extract<Unrecorded, keyof Answers>
}>

type Json = null | boolean | number | string | Json[] | { [key: string]: Json }

/** Every object in the value, at any depth, under the path that leads to it. */
function objects(value: Json, path: string, out: Map<string, Record<string, Json>[]>) {
  if (Array.isArray(value)) {
    value.forEach((item) => objects(item, path + '[]', out))
  } else if (value !== null && typeof value === 'object') {
    out.set(path, [...(out.get(path) ?? []), value])
    for (const [key, item] of Object.entries(value)) objects(item, `${path}.${key}`, out)
  }
}

function samplesByPath() {
  const out = new Map<string, Record<string, Json>[]>()
  for (const [group, byName] of Object.entries(fixture as unknown as Record<string, Record<string, Json>>)) {
    for (const [name, list] of Object.entries(byName)) objects(list, `${group}.${name}`, out)
  }
  return out
}

describe('the recorded records', () => {
  // The type check above is only as good as its samples.
  it('carry every key in every sample, in one order', () => {
    for (const [path, samples] of samplesByPath()) {
      const keys = samples.map((s) => Object.keys(s).join(','))
      expect(new Set(keys).size, path).toBe(1)
    }
  })

  it('show each field that can be empty both empty and filled', () => {
    // A record is known by its keys: every sample of one carries the same.
    const byRecord = new Map<string, Map<string, { empty: boolean; filled: boolean }>>()
    for (const samples of samplesByPath().values()) {
      for (const sample of samples) {
        const record = Object.keys(sample).join(',')
        const fields = byRecord.get(record) ?? new Map<string, { empty: boolean; filled: boolean }>()
        byRecord.set(record, fields)
        for (const [key, value] of Object.entries(sample)) {
          const seen = fields.get(key) ?? { empty: false, filled: false }
          if (value === null) seen.empty = true
          else seen.filled = true
          fields.set(key, seen)
        }
      }
    }
    const onlyEmpty = [...byRecord].flatMap(([record, fields]) =>
      [...fields].filter(([, seen]) => !seen.filled).map(([key]) => `${key} of {${record}}`),
    )
    expect(onlyEmpty).toEqual([])
    // The fields the page once described wrongly are seen empty.
    const fieldOf = (key: string, inRecordWith: string) =>
      [...byRecord].find(([record]) => record.split(',').includes(inRecordWith))?.[1].get(key)
    for (const [key, record] of [
      ['audio_file_path', 'audio_file_path'],
      ['count', 'cancelled'],
      ['cancelled', 'cancelled'],
      ['prompt_shown', 'permission_type'],
      ['error', 'permission_type'],
    ]) {
      expect(fieldOf(key, record), key).toEqual({ empty: true, filled: true })
    }
  })
})
