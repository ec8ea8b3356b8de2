# Start-up of the app with a large vault, to its first painted frame.
add_executable(startup_bench startup_bench.cpp)
target_link_libraries(startup_bench PRIVATE brisklane_core brisklane_flags)
target_compile_definitions(startup_bench PRIVATE BRISKLANE_APP_PATH="$<TARGET_FILE:brisklane>")
add_dependencies(startup_bench brisklane)
