# every line ends in a carriage return and a line feed; no frame file has
# the carriage returns in its name
printf 'source frames/\r\ndestination out/\r\nsequence foreman\r\noutput mv\r\nto 1\r\ntype 1\r\n' > videorc.t
printf 'width 8\r\nheight 8\r\nblock 4\r\nrange 2\r\n' >> videorc.t
mkdir frames
yes 'frame 0' | head -c 64 > frames/foreman.000
