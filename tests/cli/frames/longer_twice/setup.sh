# 16-bit samples: every frame holds twice the bytes of 8 x 8 pixels
mkdir frames
for n in 0 1 2; do
    yes "frame $n" | head -c 128 > frames/walk.00$n
done
