yes 'frameswalk.0' | head -c 64 > 'frameswalk.0'
yes 'frameswalk.1' | head -c 64 > 'frameswalk.1'
