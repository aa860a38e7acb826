from 3 to 9
