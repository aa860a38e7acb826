yes 'tiny.0' | head -c 64 > tiny.0
yes 'tiny.1' | head -c 64 > tiny.1
yes 'tiny.2' | head -c 64 > tiny.2
cp tiny.2 expected.2
# A stale link: frame 1's picture name points at frame 2, not read yet.
ln -s tiny.2 tiny.1.ppm
