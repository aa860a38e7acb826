# A run-control file saved with CRLF line ends: the carriage return belongs
# to the input value, and the message shows it escaped.
printf 'input walk.y4m\r\ndestination out/\r\noutput mv\r\nto 1\r\nblock 4\r\nrange 2\r\n' > videorc.t
printf 'YUV4MPEG2 W8 H8 Cmono\nFRAME\n' > walk.y4m
head -c 64 /dev/zero >> walk.y4m
