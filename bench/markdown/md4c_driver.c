/* md4c-to-html: reads Markdown on standard input and writes md4c's HTML
 * (CommonMark dialect) to standard output, so that the benchmark can run md4c
 * as a child process beside markdown-to-html and cmark. */
#include <stdio.h>
#include <stdlib.h>

#include <md4c-html.h>

static void write_output(const MD_CHAR* text, MD_SIZE size, void* userdata)
{
    fwrite(text, 1, size, (FILE*)userdata);
}

int main(void)
{
    size_t size = 0, capacity = 1 << 16;
    char* input = malloc(capacity);
    if (!input)
        return 1;
    size_t n;
    while ((n = fread(input + size, 1, capacity - size, stdin)) > 0) {
        size += n;
        if (size == capacity) {
            char* bigger = realloc(input, capacity * 2);
            if (!bigger) {
                free(input);
                return 1;
            }
            input = bigger;
            capacity *= 2;
        }
    }
    const int result = md_html(input, (MD_SIZE)size, write_output, stdout, MD_DIALECT_COMMONMARK, 0);
    free(input);
    return result == 0 ? 0 : 1;
}
