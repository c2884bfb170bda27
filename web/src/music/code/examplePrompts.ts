// The example instructions the music page offers a user with an empty song:
// the record panel turns through all of them, the empty code view shows the
// first six.

export const EXAMPLE_PROMPTS = [
  'Play a chill lo-fi beat',
  'Create a four-on-the-floor house groove',
  'Make a jazzy piano chord progression',
  'Build a trap beat with hi-hats',
  'Play ambient pads with reverb',
  'Create a funky bass line',
  'Make a simple drum pattern',
  'Play some ethereal synth arpeggios',
]

export const EXAMPLE_INSTRUCTIONS = EXAMPLE_PROMPTS.slice(0, 6)
