mkdir frames
for n in 0 1 2; do
    yes "frame $n" | head -c 256 > frames/walk.00$n
done
