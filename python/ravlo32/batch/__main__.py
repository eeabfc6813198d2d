"""python3 -m ravlo32.batch identify|convert SRC [DST] [--to EXT] [--scheduler ADDR] [--manifest FILE] [--workers N]."""
import sys

from ravlo32.batch import main

sys.exit(main())
