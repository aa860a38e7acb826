# Raw grey frames of 8 x 4 pixels through a pipe: frame 0 is read through to
# reach frame 1, and the stream ends after frame 3, long before "to".
for n in 0 1 2 3; do
    yes "frame $n" | head -c 32
done > stdin
