/*
 * Runs the whole dialogue on the standard descriptors; its result becomes the exit status.
 */
#include "dialogue.hpp"

#include <unistd.h>

int main()
{
    return runDialogue(STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO);
}
