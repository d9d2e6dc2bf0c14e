// mbed-style driver API.
