// The NUCLEO-L152RE board.
