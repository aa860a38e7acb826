# every line ends in a carriage return and a line feed
printf 'sequence walk\r\noutput mv\r\nto 1\r\n' > videorc.crlf
printf 'width 8\r\nheight 8\r\nblock 4\r\nrange 2\r\n' >> videorc.crlf
yes 'frame 0' | head -c 64 > $'walk\r.0'
yes 'frame 1' | head -c 64 > $'walk\r.1'
