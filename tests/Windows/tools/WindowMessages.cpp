// The tests' sender of window messages another program could send the editor's window
// (found by its title):
//   WindowMessages chars <hex unit>...   posts WM_CHAR with each UTF-16 unit in turn
//   WindowMessages copydata <bytes>      sends WM_COPYDATA 0xFADE with that many bytes of
//                                        "x", unterminated
//   WindowMessages queryend              sends WM_QUERYENDSESSION (logoff) and prints
//                                        "answer <result>"
//   WindowMessages endsession            sends WM_ENDSESSION (the session ends, logoff)
// Exits 0 when the window was found and every message was handed over.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv) {
    if (argc < 2)
        return 2;
    HWND window = FindWindowW(L"game_app_class{DE0EC499-312F-4503-9906-68C7FA6D9628}", L"Tessaro v1.8");
    if (!window) {
        fprintf(stderr, "no editor window\n");
        return 1;
    }
    if (strcmp(argv[1], "chars") == 0) {
        for (int i = 2; i < argc; ++i) {
            if (!PostMessageW(window, WM_CHAR, WPARAM(strtoul(argv[i], nullptr, 16)), 1))
                return 1;
        }
        return 0;
    }
    if (strcmp(argv[1], "copydata") == 0 && argc == 3) {
        DWORD size = DWORD(strtoul(argv[2], nullptr, 10));
        char* bytes = static_cast<char*>(malloc(size ? size : 1));
        memset(bytes, 'x', size);
        COPYDATASTRUCT data = {0xFADE, size, bytes};
        LRESULT r = SendMessageW(window, WM_COPYDATA, 0, LPARAM(&data));
        free(bytes);
        return r == TRUE ? 0 : 1;
    }
    if (strcmp(argv[1], "queryend") == 0) {
        LRESULT r = SendMessageW(window, WM_QUERYENDSESSION, 0, LPARAM(ENDSESSION_LOGOFF));
        printf("answer %d\n", int(r));
        return 0;
    }
    if (strcmp(argv[1], "endsession") == 0) {
        SendMessageW(window, WM_ENDSESSION, TRUE, LPARAM(ENDSESSION_LOGOFF));
        return 0;
    }
    return 2;
}
