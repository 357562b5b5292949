# secure-smoke.exe: the link's login and sealed frames with the cross-built
# libsodium, in the 64-bit build (windows/testing) and the 32-bit one
# (terminal/bridge) alike; tests/windows/secure.sh runs both under wine.
add_executable(secure-smoke ${CMAKE_CURRENT_LIST_DIR}/SecureSmoke.cpp)
target_link_libraries(secure-smoke PRIVATE orvsecure)
# Runs from any folder of a fresh prefix: no runtime DLLs beside it.
target_link_options(secure-smoke PRIVATE -static -static-libgcc -static-libstdc++)
