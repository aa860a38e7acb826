# frame 1 holds a 4:2:0 frame: 8 x 8 bytes of grey, then two planes of 4 x 4
mkdir frames
yes 'frame 0' | head -c 64 > frames/walk.000
yes 'frame 1' | head -c 96 > frames/walk.001
