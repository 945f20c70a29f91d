/* The stb_image peer of bench/peers.sh, a whole process per job:
 *   stb_peer decode IN.tga             decode, then sum the bytes
 *   stb_peer encode IN.pam OUT.tga     read a PAM (RGB_ALPHA), write TGA
 *   stb_peer encode-rle IN.pam OUT.tga the same, run-length encoded
 */
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static unsigned char *read_pam(const char *path, int *w, int *h) {
    FILE *f = fopen(path, "rb");
    char line[256];
    int width = 0, height = 0;
    if (f == NULL) return NULL;
    while (fgets(line, sizeof line, f) != NULL && strncmp(line, "ENDHDR", 6) != 0) {
        sscanf(line, "WIDTH %d", &width);
        sscanf(line, "HEIGHT %d", &height);
    }
    size_t bytes = (size_t)width * height * 4;
    unsigned char *p = malloc(bytes ? bytes : 1);
    if (p == NULL || fread(p, 1, bytes, f) != bytes) {
        free(p);
        fclose(f);
        return NULL;
    }
    fclose(f);
    *w = width;
    *h = height;
    return p;
}

int main(int argc, char **argv) {
    int w, h, n;
    if (argc == 3 && strcmp(argv[1], "decode") == 0) {
        unsigned char *p = stbi_load(argv[2], &w, &h, &n, 4);
        if (p == NULL) return 1;
        unsigned long sum = 0;
        for (size_t k = 0; k < (size_t)w * h * 4; k += 4096) sum += p[k];
        stbi_image_free(p);
        return sum == 1 ? 2 : 0;
    }
    if (argc == 4 && (strcmp(argv[1], "encode") == 0 || strcmp(argv[1], "encode-rle") == 0)) {
        unsigned char *p = read_pam(argv[2], &w, &h);
        if (p == NULL) return 1;
        stbi_write_tga_with_rle = strcmp(argv[1], "encode-rle") == 0;
        int ok = stbi_write_tga(argv[3], w, h, 4, p);
        free(p);
        return ok ? 0 : 1;
    }
    if (argc == 4 && (strcmp(argv[1], "copy") == 0 || strcmp(argv[1], "copy-rle") == 0)) {
        /* a round trip: the TGA read and written again */
        unsigned char *p = stbi_load(argv[2], &w, &h, &n, 4);
        if (p == NULL) return 1;
        stbi_write_tga_with_rle = strcmp(argv[1], "copy-rle") == 0;
        int ok = stbi_write_tga(argv[3], w, h, 4, p);
        stbi_image_free(p);
        return ok ? 0 : 1;
    }
    fprintf(stderr, "usage: stb_peer decode IN.tga | encode[-rle] IN.pam OUT.tga | copy[-rle] IN.tga OUT.tga\n");
    return 2;
}
