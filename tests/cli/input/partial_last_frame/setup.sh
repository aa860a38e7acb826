# Raw 4:2:2 frames of 8 x 4 pixels (two planes of 4 x 4 after the luma, 64
# bytes a frame): three whole frames, then 40 bytes of a fourth. Frame 0 is
# passed over by a seek.
for n in 0 1 2; do
    yes "frame $n" | head -c 32
    head -c 32 /dev/zero
done > walk.yuv
yes 'frame 3' | head -c 40 >> walk.yuv
