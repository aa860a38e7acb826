mkdir frames
for n in 0 1 2 3 4 5 6 7 8 9; do
    yes "frame $n" | head -c 101376 > frames/walk.00$n
done
