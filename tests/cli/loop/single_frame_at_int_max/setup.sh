mkdir frames
yes 'frames/walk.2147483647' | head -c 64 > 'frames/walk.2147483647'
