yes 'frame 0' | head -c 64 > walk.0
yes 'frame 1' | head -c 64 > walk.1
