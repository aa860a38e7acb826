mkdir frames
yes 'frames/walk.4' | head -c 64 > 'frames/walk.4'
