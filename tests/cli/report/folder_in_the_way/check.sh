# Frame 1's files whole, nothing of frame 2 but the folder, no temporary file.
[ "$(ls -A)" = "$(printf '%s\n' tiny.0 tiny.1 tiny.1.comp.pgm tiny.1.ppm tiny.2 tiny.2.ppm tiny.3 tiny.vectors.csv videorc.t)" ]
[ -d tiny.2.ppm ] && [ -z "$(ls -A tiny.2.ppm)" ]
[ "$(wc -c < tiny.1.ppm)" -eq $((11 + 8 * 8 * 3)) ]
cmp tiny.1.comp.pgm <(printf 'P5\n8 8\n255\n'; cat tiny.0)
