# Nothing written: the earlier files stay as they were, and no other appears.
[ "$(ls out)" = "$(printf '%s\n' mv.005.ppm mv.vectors.csv)" ]
[ "$(cat out/mv.vectors.csv)" = 'an earlier CSV file' ]
[ "$(cat out/mv.005.ppm)" = 'an earlier picture' ]
