// KeyToFrame WINDOW X Y W H COUNT [PAUSE]: the time from a key press sent to the window
// until its effect is on screen, as another client sees it. Each round sends "x" and reads
// the rectangle (window pixels) back until it differs from before the press, then does the
// same with BackSpace, which restores it; presses start after a random pause (60 to 240 ms,
// or 0 to PAUSE ms when given) so that they sample every phase of the program's frame loop.
// Prints the median, the 90th percentile, the minimum and the maximum in milliseconds, and
// with KEY_TO_FRAME_SAMPLES set a second line "samples:" of every press's figure; exit status
// 1 when a press showed nothing within a second.
//
// The rectangle must cover the character cell the key types into but not the caret's bar
// at its left edge, so that a blinking caret does not count as the key's frame.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

double NowMs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

void SleepMs(double ms) {
    timespec t{time_t(ms / 1000), long((ms - double(time_t(ms / 1000)) * 1000) * 1e6)};
    nanosleep(&t, nullptr);
}

struct Probe {
    Display* display;
    Window window;
    int x, y, w, h;

    std::vector<unsigned long> Read() const {
        std::vector<unsigned long> pixels;
        XImage* image = XGetImage(display, window, x, y, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
        if (!image)
            return pixels;
        pixels.reserve(size_t(w * h));
        for (int row = 0; row < h; ++row) {
            for (int col = 0; col < w; ++col)
                pixels.push_back(XGetPixel(image, col, row));
        }
        XDestroyImage(image);
        return pixels;
    }

    void Key(KeySym keysym, bool down) const {
        XEvent e{};
        e.xkey.type = down ? KeyPress : KeyRelease;
        e.xkey.display = display;
        e.xkey.window = window;
        e.xkey.root = DefaultRootWindow(display);
        e.xkey.keycode = XKeysymToKeycode(display, keysym);
        e.xkey.time = CurrentTime;
        e.xkey.same_screen = True;
        XSendEvent(display, window, True, down ? KeyPressMask : KeyReleaseMask, &e);
        XFlush(display);
    }

    // Milliseconds from the press to the changed rectangle; negative after a second.
    double Measure(KeySym keysym) const {
        std::vector<unsigned long> before = Read();
        double start = NowMs();
        Key(keysym, true);
        double took = -1.0;
        while (NowMs() - start < 1000.0) {
            if (Read() != before) {
                took = NowMs() - start;
                break;
            }
            SleepMs(0.5);
        }
        Key(keysym, false);
        return took;
    }
};

double Percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    size_t i = size_t(p * double(v.size() - 1) + 0.5);
    return v[i];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 7) {
        fprintf(stderr, "usage: KeyToFrame WINDOW X Y W H COUNT [PAUSE]\n");
        return 2;
    }
    Display* d = XOpenDisplay(nullptr);
    if (!d)
        return 2;
    Probe probe{d, Window(strtoul(argv[1], nullptr, 0)), atoi(argv[2]), atoi(argv[3]), atoi(argv[4]), atoi(argv[5])};
    int count = atoi(argv[6]);
    std::mt19937 random(7);
    const double most = argc > 7 ? atof(argv[7]) : 240.0;
    std::uniform_real_distribution<double> pause(argc > 7 ? 0.0 : 60.0, most > 0.0 ? most : 0.0);
    std::vector<double> samples;
    int lost = 0;
    for (int i = 0; i < count; ++i) {
        for (KeySym key : {KeySym(XK_x), KeySym(XK_BackSpace)}) {
            SleepMs(pause(random));
            double ms = probe.Measure(key);
            if (ms < 0)
                ++lost;
            else
                samples.push_back(ms);
        }
    }
    XCloseDisplay(d);
    if (samples.empty()) {
        printf("key to frame: no frame seen\n");
        return 1;
    }
    printf("key to frame over %zu presses: median %.2f ms, p90 %.2f ms, min %.2f ms, max %.2f ms", samples.size(),
           Percentile(samples, 0.5), Percentile(samples, 0.9), *std::min_element(samples.begin(), samples.end()),
           *std::max_element(samples.begin(), samples.end()));
    printf(lost ? ", %d presses showed nothing\n" : "\n", lost);
    if (getenv("KEY_TO_FRAME_SAMPLES")) {
        printf("samples:");
        for (double ms : samples)
            printf(" %.3f", ms);
        printf("\n");
    }
    return lost ? 1 : 0;
}
