mkdir frames
yes 'frame 0' | head -c 64 > frames/walk.0
yes 'frame 1' | head -c 64 > frames/walk.1
