/* A library built without hidden visibility: its function is public. */
__attribute__((visibility("default"))) int vendored_checksum(const unsigned char *bytes, int length) {
    int sum = 0;
    for (int i = 0; i < length; ++i) sum += bytes[i];
    return sum;
}
