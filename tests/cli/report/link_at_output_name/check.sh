# The link was replaced by the picture; frame 2 was read as it was.
[ ! -L tiny.1.ppm ] && [ -f tiny.1.ppm ]
cmp tiny.2 expected.2
cmp <(head -c 11 tiny.1.ppm) <(printf 'P6\n8 8\n255\n')
cmp tiny.2.comp.pgm <(printf 'P5\n8 8\n255\n'; cat tiny.1)
[ "$(ls -A)" = "$(printf '%s\n' expected.2 tiny.0 tiny.1 tiny.1.comp.pgm tiny.1.ppm tiny.2 tiny.2.comp.pgm tiny.2.ppm tiny.vectors.csv videorc.t)" ]
