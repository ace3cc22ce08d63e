/* The floor under the Windows tool: hidapi.dll's own round trip, with nothing of the tool around it.
 * Writes each report of a list to the first unit with the boot loader's IDs and waits for its answer
 * with a blocking read, in one straight loop, as hidapi's own test program does, with one read that
 * does not block before each write so that a read is queued when the answer comes, as the tool's port
 * queues one. The list is the requests the tool itself sent in a run (one report a line, in hex), so
 * both move the same bytes.
 *
 * Prints the loop's milliseconds (from just before the first write to just after the last answer)
 * and the median, fastest and slowest round trip, how many requests had to be sent again and how many
 * answers came late (found before the next write). Exit 1 on any failure, with hid_error's text.
 *
 * With "shaped", the list is then sent once more in a loop that polls: after each write it reads
 * without blocking and rests 1 ms on an event between reads (WaitForSingleObject), and that loop's
 * milliseconds are printed too: the floor of a worker that rests on an event rather than on the
 * port, as the tool's did before its rest waited on the port.
 *
 * Usage: bare_round_trips.exe <file of reports in hex, one a line> [shaped] */
#include <hidapi.h>

#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define VENDOR_ID 0x04D8
#define PRODUCT_ID 0x003C
#define MAX_REPORT 1024
#define ATTEMPTS 6
#define ATTEMPT_MS 1000
#define LIST_TIMEOUT_MS 10000

struct report
{
    unsigned char bytes[MAX_REPORT];
    size_t length;
};

static int hex_digit (char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

/* Reads the whole list; returns the count, or -1 after printing the cause. */
static long read_reports (const char* path, struct report** reports)
{
    FILE* file = fopen (path, "r");
    if (file == NULL)
    {
        fprintf (stderr, "cannot open %s\n", path);
        return -1;
    }
    static char line[2 * MAX_REPORT + 16];
    long count = 0, capacity = 0;
    *reports = NULL;
    while (fgets (line, sizeof line, file) != NULL)
    {
        size_t digits = strcspn (line, "\r\n");
        if (digits == 0)
            continue;
        if (digits % 2 != 0 || digits / 2 > MAX_REPORT)
        {
            fprintf (stderr, "%s line %ld: not one report in hex\n", path, count + 1);
            fclose (file);
            return -1;
        }
        if (count == capacity)
        {
            capacity = capacity == 0 ? 4096 : capacity * 2;
            *reports = realloc (*reports, (size_t) capacity * sizeof **reports);
            if (*reports == NULL)
            {
                fprintf (stderr, "out of memory\n");
                fclose (file);
                return -1;
            }
        }
        struct report* r = &(*reports)[count];
        r->length = digits / 2;
        for (size_t i = 0; i < r->length; ++i)
        {
            int high = hex_digit (line[2 * i]), low = hex_digit (line[2 * i + 1]);
            if (high < 0 || low < 0)
            {
                fprintf (stderr, "%s line %ld: not hex\n", path, count + 1);
                fclose (file);
                return -1;
            }
            r->bytes[i] = (unsigned char) (high * 16 + low);
        }
        ++count;
    }
    fclose (file);
    return count;
}

static int compare_doubles (const void* a, const void* b)
{
    double x = *(const double*) a, y = *(const double*) b;
    return (x > y) - (x < y);
}

/* Sends every report and waits for its answer: with a blocking read when `rest` is NULL, otherwise
 * with reads that do not block and 1 ms rests on `rest` between them. An answer that has not come
 * within a second is asked for again, as the tool does, and counted in `resent`; an answer found
 * before a request goes out is counted in `stray`. Returns the loop's milliseconds, or -1 after
 * printing the cause. */
static double send_all (hid_device* device, const struct report* reports, long count, double* took, HANDLE rest,
                        const LARGE_INTEGER* frequency, int* resent, int* stray)
{
    LARGE_INTEGER loop_start, before, after;
    unsigned char answer[MAX_REPORT];
    QueryPerformanceCounter (&loop_start);
    after = loop_start;
    for (long i = 0; i < count; ++i)
    {
        QueryPerformanceCounter (&before);
        int read = 0;
        for (int attempt = 0; read == 0 && attempt < ATTEMPTS; ++attempt)
        {
            if (attempt > 0)
                ++*resent;
            /* A read queued before the request goes out, as the tool queues one: Wine's HID class
             * driver loses the wake-up of a report that arrives while a read is being queued, and the
             * answer then waits unseen until another report comes. What this read finds is a late
             * answer to an earlier request. */
            int late = hid_read_timeout (device, answer, sizeof answer, 0);
            if (late < 0)
            {
                fprintf (stderr, "read before write %ld failed: %ls\n", i + 1, hid_error (device));
                return -1;
            }
            if (late > 0)
                ++*stray;
            if (hid_write (device, reports[i].bytes, reports[i].length) < 0)
            {
                fprintf (stderr, "write %ld failed: %ls\n", i + 1, hid_error (device));
                return -1;
            }
            if (rest == NULL)
                read = hid_read_timeout (device, answer, sizeof answer, ATTEMPT_MS);
            else
                for (int waited = 0;
                     (read = hid_read_timeout (device, answer, sizeof answer, 0)) == 0 && waited < ATTEMPT_MS; ++waited)
                    WaitForSingleObject (rest, 1);
        }
        if (read <= 0)
        {
            fprintf (stderr, "no answer to report %ld: %ls\n", i + 1,
                     read < 0 ? hid_error (device) : L"none to any of its attempts");
            return -1;
        }
        QueryPerformanceCounter (&after);
        took[i] = (double) (after.QuadPart - before.QuadPart) * 1000.0 / (double) frequency->QuadPart;
    }
    return (double) (after.QuadPart - loop_start.QuadPart) * 1000.0 / (double) frequency->QuadPart;
}

int main (int argc, char** argv)
{
    int shaped = argc == 3 && strcmp (argv[2], "shaped") == 0;
    if (argc != 2 && ! shaped)
    {
        fprintf (stderr, "usage: bare_round_trips.exe <file of reports in hex, one a line> [shaped]\n");
        return 1;
    }
    struct report* reports;
    long count = read_reports (argv[1], &reports);
    if (count <= 0)
    {
        if (count == 0)
            fprintf (stderr, "%s holds no report\n", argv[1]);
        return 1;
    }
    double* took = malloc ((size_t) count * sizeof *took);
    if (took == NULL)
        return 1;

    if (hid_init() != 0)
    {
        fprintf (stderr, "hid_init failed: %ls\n", hid_error (NULL));
        return 1;
    }
    /* Wine's driver lists a unit a second or so after Wine starts; this program can be quicker. */
    hid_device* device = NULL;
    for (int waited = 0; (device = hid_open (VENDOR_ID, PRODUCT_ID, NULL)) == NULL && waited < LIST_TIMEOUT_MS;
         waited += 20)
        Sleep (20);
    if (device == NULL)
    {
        fprintf (stderr, "no unit listed within %d ms: %ls\n", LIST_TIMEOUT_MS, hid_error (NULL));
        return 1;
    }

    LARGE_INTEGER frequency;
    QueryPerformanceFrequency (&frequency);
    int resent = 0, stray = 0;
    double loop_ms = send_all (device, reports, count, took, NULL, &frequency, &resent, &stray);
    if (loop_ms < 0)
        return 1;
    double shaped_loop_ms = 0;
    if (shaped)
    {
        HANDLE rest = CreateEventW (NULL, FALSE, FALSE, NULL);
        if (rest == NULL)
        {
            fprintf (stderr, "CreateEventW failed: error %lu\n", GetLastError());
            return 1;
        }
        double* shaped_took = malloc ((size_t) count * sizeof *shaped_took);
        if (shaped_took == NULL)
            return 1;
        shaped_loop_ms = send_all (device, reports, count, shaped_took, rest, &frequency, &resent, &stray);
        free (shaped_took);
        CloseHandle (rest);
        if (shaped_loop_ms < 0)
            return 1;
    }

    hid_close (device);
    hid_exit();

    qsort (took, (size_t) count, sizeof *took, compare_doubles);
    printf ("round_trips %ld\nloop_ms %.1f\nmedian_ms %.3f\nfastest_ms %.3f\nslowest_ms %.3f\n", count, loop_ms,
            took[count / 2], took[0], took[count - 1]);
    if (shaped)
        printf ("shaped_loop_ms %.1f\n", shaped_loop_ms);
    printf ("resent %d\n", resent);
    printf ("stray %d\n", stray);
    free (took);
    free (reports);
    return 0;
}
