mkdir frames
yes 'frames/walk.2147483646' | head -c 64 > 'frames/walk.2147483646'
yes 'frames/walk.2147483647' | head -c 64 > 'frames/walk.2147483647'
