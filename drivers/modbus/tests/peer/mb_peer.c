/* Test peer on libmodbus: a slave (RTU on a serial device, or a TCP server on 127.0.0.1)
 * whose mapping starts with known values and which prints its state after every request,
 * or a master that runs a fixed script against a slave and prints each outcome.
 *
 *   mb_peer rtu-slave DEVICE SLAVE     prints "READY", then "STATE ..." after each reply
 *   mb_peer tcp-server [quiet] [PORT]  prints "READY <port>", serves many clients (port 0:
 *                                      one the system chooses)
 *   mb_peer rtu-load DEVICE SLAVE SECONDS   reads 10 registers in a loop: "RATE <req/s>"
 *   mb_peer rtu-master DEVICE SLAVE    runs the script, prints one line per step, "DONE"
 *   mb_peer tcp-master PORT [hold]     the same over TCP; with hold, the connection stays
 *                                      open after "DONE" until the process is ended
 *   mb_peer tcp-load PORT N SECONDS    N clients reading 10 registers in a loop: "RATE <req/s>"
 *
 * Registers h[i] start at 1000 + i, input registers at 2000 + i, coils at i % 2, discrete
 * inputs at (i % 3 == 0). The state line lists h0..h19 and coils 0..15. */
#include <errno.h>
#include <modbus.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <time.h>
#include <unistd.h>

static modbus_mapping_t* new_mapping(void)
{
    modbus_mapping_t* m = modbus_mapping_new(200, 200, 200, 200);
    for (int i = 0; i < 200; ++i) {
        m->tab_registers[i] = (uint16_t)(1000 + i);
        m->tab_input_registers[i] = (uint16_t)(2000 + i);
        m->tab_bits[i] = (uint8_t)(i % 2);
        m->tab_input_bits[i] = (uint8_t)(i % 3 == 0);
    }
    return m;
}

static void print_state(const modbus_mapping_t* m)
{
    printf("STATE");
    for (int i = 0; i < 20; ++i)
        printf(" %u", m->tab_registers[i]);
    printf(" c=");
    for (int i = 0; i < 16; ++i)
        putchar(m->tab_bits[i] ? '1' : '0');
    printf("\n");
    fflush(stdout);
}

static int rtu_slave(const char* dev, int slave)
{
    modbus_t* ctx = modbus_new_rtu(dev, 19200, 'N', 8, 1);
    if (ctx == NULL || modbus_set_slave(ctx, slave) != 0 || modbus_connect(ctx) != 0) {
        fprintf(stderr, "connect: %s\n", modbus_strerror(errno));
        return 1;
    }
    modbus_mapping_t* m = new_mapping();
    printf("READY\n");
    fflush(stdout);
    uint8_t q[MODBUS_RTU_MAX_ADU_LENGTH];
    for (;;) {
        int rc = modbus_receive(ctx, q);
        if (rc > 0) {
            modbus_reply(ctx, q, rc, m);
            print_state(m);
        } else if (rc < 0 && errno == EBADF) {
            break;
        }
    }
    return 0;
}

static int g_quiet;

static int tcp_server(int port)
{
    modbus_t* ctx = modbus_new_tcp("127.0.0.1", port);
    int s = modbus_tcp_listen(ctx, 32);
    if (s < 0) {
        fprintf(stderr, "listen: %s\n", modbus_strerror(errno));
        return 1;
    }
    struct sockaddr_in a;
    socklen_t n = sizeof a;
    getsockname(s, (struct sockaddr*)&a, &n);
    modbus_mapping_t* m = new_mapping();
    printf("READY %d\n", ntohs(a.sin_port));
    fflush(stdout);
    fd_set all;
    FD_ZERO(&all);
    FD_SET(s, &all);
    int top = s;
    uint8_t q[MODBUS_TCP_MAX_ADU_LENGTH];
    for (;;) {
        fd_set rd = all;
        if (select(top + 1, &rd, NULL, NULL, NULL) < 0)
            return 1;
        for (int fd = 0; fd <= top; ++fd) {
            if (!FD_ISSET(fd, &rd))
                continue;
            if (fd == s) {
                int c = accept(s, NULL, NULL);
                if (c >= 0) {
                    int one = 1;
                    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                    FD_SET(c, &all);
                    if (c > top)
                        top = c;
                }
                continue;
            }
            modbus_set_socket(ctx, fd);
            int rc = modbus_receive(ctx, q);
            if (rc > 0) {
                modbus_reply(ctx, q, rc, m);
                if (!g_quiet)
                    print_state(m);
            } else if (rc == -1) {
                close(fd);
                FD_CLR(fd, &all);
            }
        }
    }
}

static void step(const char* name, int rc)
{
    printf("%s %d %d\n", name, rc, rc < 0 ? errno : 0);
    fflush(stdout);
}

static int master_script(modbus_t* ctx)
{
    uint16_t r[16] = {0};
    uint8_t b[16] = {0};
    int rc = modbus_report_slave_id(ctx, 16, b);
    printf("FC17 %d", rc);
    for (int i = 0; i < rc && i < 16; ++i)
        printf(" %02X", b[i]);
    printf("\n");
    step("FC22", modbus_mask_write_register(ctx, 20, 0x00F2, 0x0025));
    const uint16_t w[2] = {7, 8};
    rc = modbus_write_and_read_registers(ctx, 30, 2, w, 20, 4, r);
    printf("FC23 %d %u %u %u %u\n", rc, r[0], r[1], r[2], r[3]);
    step("FC4", modbus_read_input_registers(ctx, 0, 1, r));
    /* A read of 65535 registers, which libmodbus itself would refuse to send. */
    const uint8_t raw[] = {(uint8_t)modbus_get_slave(ctx), 0x03, 0x00, 0x00, 0xFF, 0xFF};
    modbus_send_raw_request(ctx, raw, sizeof raw);
    uint8_t rsp[MODBUS_TCP_MAX_ADU_LENGTH];
    rc = modbus_receive_confirmation(ctx, rsp);
    printf("RAW3 %d", rc);
    for (int i = 0; i < rc; ++i)
        printf(" %02X", rsp[i]);
    printf("\n");
    step("FC1", modbus_read_bits(ctx, 0, 8, b));
    printf("BITS %d%d%d%d%d%d%d%d\n", b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7]);
    const int slave = modbus_get_slave(ctx);
    modbus_set_slave(ctx, 0);
    step("BCAST", modbus_write_register(ctx, 40, 77));
    modbus_set_slave(ctx, slave);
    printf("DONE\n");
    fflush(stdout);
    return 0;
}

static int rtu_master(const char* dev, int slave)
{
    modbus_t* ctx = modbus_new_rtu(dev, 19200, 'N', 8, 1);
    if (ctx == NULL || modbus_set_slave(ctx, slave) != 0 || modbus_connect(ctx) != 0)
        return 1;
    modbus_set_response_timeout(ctx, 2, 0);
    return master_script(ctx);
}

static int tcp_master(int port, int hold)
{
    modbus_t* ctx = modbus_new_tcp("127.0.0.1", port);
    if (ctx == NULL || modbus_connect(ctx) != 0)
        return 1;
    modbus_set_slave(ctx, 1);
    modbus_set_response_timeout(ctx, 2, 0);
    const int rc = master_script(ctx);
    while (hold)
        pause();
    return rc;
}

static int g_port;
static double g_seconds;
static long g_done[64];

static double now(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

static void* load_client(void* arg)
{
    long k = (long)arg;
    modbus_t* ctx = modbus_new_tcp("127.0.0.1", g_port);
    if (ctx == NULL || modbus_connect(ctx) != 0)
        return NULL;
    modbus_set_response_timeout(ctx, 2, 0);
    uint16_t r[10];
    const double end = now() + g_seconds;
    while (now() < end)
        if (modbus_read_registers(ctx, 0, 10, r) == 10)
            ++g_done[k];
    modbus_close(ctx);
    modbus_free(ctx);
    return NULL;
}

static int tcp_load(int port, int n, double seconds)
{
    pthread_t t[64];
    g_port = port;
    g_seconds = seconds;
    if (n > 64)
        n = 64;
    const double start = now();
    for (long i = 0; i < n; ++i)
        pthread_create(&t[i], NULL, load_client, (void*)i);
    long total = 0;
    for (int i = 0; i < n; ++i) {
        pthread_join(t[i], NULL);
        total += g_done[i];
    }
    printf("RATE %.0f\n", total / (now() - start));
    return 0;
}

static int rtu_load(const char* dev, int slave, double seconds)
{
    modbus_t* ctx = modbus_new_rtu(dev, 19200, 'N', 8, 1);
    if (ctx == NULL || modbus_set_slave(ctx, slave) != 0 || modbus_connect(ctx) != 0)
        return 1;
    uint16_t r[10];
    long n = 0;
    const double start = now(), end = start + seconds;
    while (now() < end)
        if (modbus_read_registers(ctx, 0, 10, r) == 10)
            ++n;
    printf("RATE %.1f\n", n / (now() - start));
    return 0;
}

int main(int argc, char** argv)
{
    setvbuf(stdout, NULL, _IOLBF, 0);
    if (argc >= 4 && strcmp(argv[1], "rtu-slave") == 0)
        return rtu_slave(argv[2], atoi(argv[3]));
    if (argc >= 2 && strcmp(argv[1], "tcp-server") == 0) {
        int port = 0;
        for (int i = 2; i < argc; ++i) {
            if (strcmp(argv[i], "quiet") == 0)
                g_quiet = 1;
            else
                port = atoi(argv[i]);
        }
        return tcp_server(port);
    }
    if (argc >= 5 && strcmp(argv[1], "rtu-load") == 0)
        return rtu_load(argv[2], atoi(argv[3]), atof(argv[4]));
    if (argc >= 4 && strcmp(argv[1], "rtu-master") == 0)
        return rtu_master(argv[2], atoi(argv[3]));
    if (argc >= 3 && strcmp(argv[1], "tcp-master") == 0)
        return tcp_master(atoi(argv[2]), argc >= 4 && strcmp(argv[3], "hold") == 0);
    if (argc >= 5 && strcmp(argv[1], "tcp-load") == 0)
        return tcp_load(atoi(argv[2]), atoi(argv[3]), atof(argv[4]));
    fprintf(stderr, "usage: see the head of mb_peer.c\n");
    return 2;
}
