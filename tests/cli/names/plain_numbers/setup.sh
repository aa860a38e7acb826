mkdir frames
yes 'frames/walk.5' | head -c 64 > 'frames/walk.5'
yes 'frames/walk.6' | head -c 64 > 'frames/walk.6'
yes 'frames/walk.7' | head -c 64 > 'frames/walk.7'
