#include "player/startup.h"

int main() {
    return spindle_main();
}
