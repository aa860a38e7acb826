yes 'frame 0' | head -c 64 > walk.0
