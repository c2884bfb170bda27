// code/ holds the code view: the view that follows a streaming composition or
// shows the song's code, the CodeMirror editor with its change marks and
// styles (a chunk of its own, fetched by the view, so nothing here imports it
// directly), the invitation shown while a song has no code, and the example
// instructions. This file is what the rest of the page takes from it.

export { EXAMPLE_PROMPTS } from './examplePrompts'
export { loadCodeEditor, StreamingCodeEditor, useCodeEditorPreload } from './StreamingCodeEditor'
