# Debian packages the builds need (sourced by the scripts).
HOST_PACKAGES="cmake g++ make pkg-config libzip-dev libgtest-dev libcli11-dev nlohmann-json3-dev python3 gnuplot-nox sigrok-cli libunicorn-dev libcapstone-dev libelf-dev gdb-multiarch python3-serial python3-junitparser"
TARGET_PACKAGES="gcc-arm-none-eabi binutils-arm-none-eabi libnewlib-arm-none-eabi libstdc++-arm-none-eabi-newlib"
