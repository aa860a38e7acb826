mkdir frames
yes 'frames/walk.-2147483648' | head -c 64 > 'frames/walk.-2147483648'
yes 'frames/walk.-2147483647' | head -c 64 > 'frames/walk.-2147483647'
