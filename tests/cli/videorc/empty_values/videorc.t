sequence walk
sequence
from 4
from