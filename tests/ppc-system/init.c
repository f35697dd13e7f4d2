/* The first process of the booted PowerPC test system (make test-ppc-system).
 *
 * Mounts what the tests need, runs the kernel probe, then every test named in
 * /ppc-system/tests (one GoogleTest binary per line), each test case in its own
 * process group with a deadline, as CTest runs them. Every result goes to the
 * serial console; the last line is the count, after which the machine powers off.
 *
 * Settings come from the kernel command line (the kernel hands unknown key=value
 * words to init as environment): PPC_SYSTEM_FILTER, a GoogleTest filter applied
 * to every binary, and PPC_SYSTEM_TIMEOUT, seconds per test case (300). */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <mtd/ubi-user.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/reboot.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static void say(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vprintf(format, args);
  va_end(args);
  fflush(stdout);
}

static void mount_or_say(const char* source, const char* target, const char* type, const char* options) {
  mkdir(target, 0755);
  if (mount(source, target, type, 0, options) != 0) say("init: mount %s on %s: %s\n", type, target, strerror(errno));
}

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

/* Reaps every child that has ended: orphans of the tests are re-parented here. */
static void reap_all(void) {
  while (waitpid(-1, NULL, WNOHANG) > 0) {
  }
}

/* Runs argv with standard output and error to the file out (or the console when
 * NULL) in a new process group; kills the group at the deadline and after the
 * run. Returns the exit code, 128 + signal, or -1 on a timeout. */
static int run(char* const argv[], const char* out, double timeout) {
  const pid_t pid = fork();
  if (pid < 0) return -2;
  if (pid == 0) {
    setpgid(0, 0);
    if (out) {
      const int fd = open(out, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0) _exit(126);
      dup2(fd, 1);
      dup2(fd, 2);
    }
    execv(argv[0], argv);
    _exit(127);
  }
  setpgid(pid, pid);
  const double deadline = now() + timeout;
  int status = 0;
  int result = -1;
  for (;;) {
    const pid_t done = waitpid(-1, &status, WNOHANG);
    if (done == pid) {
      result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (done > 0) continue; /* an orphan */
    if (now() >= deadline) break;
    const struct timespec pause = {0, 20 * 1000 * 1000};
    nanosleep(&pause, NULL);
  }
  kill(-pid, SIGKILL);
  if (result == -1) waitpid(pid, NULL, 0);
  reap_all();
  return result;
}

static char* read_file(const char* path) {
  FILE* f = fopen(path, "re");
  if (!f) return NULL;
  size_t size = 0, cap = 4096;
  char* text = malloc(cap);
  size_t n;
  while ((n = fread(text + size, 1, cap - size - 1, f)) > 0) {
    size += n;
    if (cap - size < 2) text = realloc(text, cap *= 2);
  }
  text[size] = 0;
  fclose(f);
  return text;
}

static int write_text(const char* path, const char* text) {
  const int fd = open(path, O_WRONLY | O_CLOEXEC);
  const ssize_t n = fd >= 0 ? write(fd, text, strlen(text)) : -1;
  const int error = errno;
  if (fd >= 0) close(fd);
  errno = error;
  return n == (ssize_t)strlen(text) ? 0 : -1;
}

/* The virtual disks as flash (block2mtd): the first holds UBI with one UBIFS
 * volume, the second JFFS2; both are mounted under /flash, where the probe looks.
 * An empty disk gets a new UBI volume; one written before keeps its data. */
static void mount_flash(void) {
  struct stat st;
  if (stat("/dev/vda", &st) != 0) return;
  if (write_text("/sys/module/block2mtd/parameters/block2mtd", "/dev/vda,65536") != 0)
    say("init: block2mtd on /dev/vda: %s\n", strerror(errno));
  if (stat("/dev/vdb", &st) == 0 && write_text("/sys/module/block2mtd/parameters/block2mtd", "/dev/vdb,65536") != 0)
    say("init: block2mtd on /dev/vdb: %s\n", strerror(errno));

  const int control = open("/dev/ubi_ctrl", O_RDONLY | O_CLOEXEC);
  struct ubi_attach_req attach = {.ubi_num = UBI_DEV_NUM_AUTO, .mtd_num = 0};
  if (control < 0 || ioctl(control, UBI_IOCATT, &attach) != 0) {
    say("init: UBI attach of mtd0: %s\n", strerror(errno));
  } else if (stat("/dev/ubi0_0", &st) != 0) {
    const int ubi = open("/dev/ubi0", O_RDONLY | O_CLOEXEC);
    struct ubi_mkvol_req volume = {.vol_id = UBI_VOL_NUM_AUTO, .alignment = 1, .vol_type = UBI_DYNAMIC_VOLUME};
    /* All of the device's free room. */
    FILE* f = fopen("/sys/class/ubi/ubi0/avail_eraseblocks", "re");
    long blocks = 0;
    if (f) {
      if (fscanf(f, "%ld", &blocks) != 1) blocks = 0;
      fclose(f);
    }
    f = fopen("/sys/class/ubi/ubi0/eraseblock_size", "re");
    long block_size = 0;
    if (f) {
      if (fscanf(f, "%ld", &block_size) != 1) block_size = 0;
      fclose(f);
    }
    volume.bytes = (long long)blocks * block_size;
    strcpy(volume.name, "kmard");
    volume.name_len = strlen(volume.name);
    if (ubi < 0 || ioctl(ubi, UBI_IOCMKVOL, &volume) != 0) say("init: UBI volume: %s\n", strerror(errno));
    if (ubi >= 0) close(ubi);
  }
  if (control >= 0) close(control);
  mkdir("/flash", 0755);
  mount_or_say("ubi0:kmard", "/flash/ubifs", "ubifs", NULL);
  if (stat("/dev/vdb", &st) == 0) mount_or_say("mtd1", "/flash/jffs2", "jffs2", NULL);
}

static int passed, failed, skipped;

/* Runs every case of one GoogleTest binary; the list comes from the binary. */
static void run_binary(const char* binary, const char* filter, double timeout) {
  char filter_arg[4096];
  snprintf(filter_arg, sizeof filter_arg, "--gtest_filter=%s", filter ? filter : "*");
  char* list_argv[] = {(char*)binary, "--gtest_list_tests", filter_arg, NULL};
  if (run(list_argv, "/tmp/ppc-system.list", 120) != 0) {
    char* text = read_file("/tmp/ppc-system.list");
    say("FAIL %s: the list of tests could not be read\n%s\n", binary, text ? text : "");
    free(text);
    failed++;
    return;
  }
  char* list = read_file("/tmp/ppc-system.list");
  const char* name = strrchr(binary, '/') ? strrchr(binary, '/') + 1 : binary;
  char suite[1024] = "";
  char* position = NULL;
  for (char* line = strtok_r(list, "\n", &position); line; line = strtok_r(NULL, "\n", &position)) {
    char* comment = strchr(line, '#');
    if (comment) *comment = 0;
    size_t len = strlen(line);
    while (len > 0 && (line[len - 1] == ' ' || line[len - 1] == '\r')) line[--len] = 0;
    if (len == 0) continue;
    if (line[0] != ' ') {
      snprintf(suite, sizeof suite, "%s", line);
      continue;
    }
    while (*line == ' ') line++;
    if (strstr(suite, "DISABLED_") || strncmp(line, "DISABLED_", 9) == 0) continue;
    char test[2048];
    snprintf(test, sizeof test, "--gtest_filter=%s%s", suite, line);
    char* argv[] = {(char*)binary, test, "--gtest_color=no", NULL};
    const double start = now();
    const int status = run(argv, "/tmp/ppc-system.out", timeout);
    const double took = now() - start;
    char* output = read_file("/tmp/ppc-system.out");
    if (status == 0 && output && strstr(output, "[  SKIPPED ]")) {
      skipped++;
      const char* why = strstr(output, "Skipped\n");
      say("SKIP %s %s%s (%.1f s)%s%.*s\n", name, suite, line, took, why ? ": " : "", why ? (int)strcspn(why + 8, "\n") : 0,
          why ? why + 8 : "");
    } else if (status == 0) {
      passed++;
      say("PASS %s %s%s (%.1f s)\n", name, suite, line, took);
    } else {
      failed++;
      say("FAIL %s %s%s (%.1f s, %s %d)\n%s\n", name, suite, line, took, status == -1 ? "timed out" : "exit",
          status, output ? output : "");
    }
    free(output);
  }
  free(list);
}

int main(void) {
  mount_or_say("devtmpfs", "/dev", "devtmpfs", NULL);
  const int console = open("/dev/console", O_RDWR);
  if (console >= 0) {
    dup2(console, 0);
    dup2(console, 1);
    dup2(console, 2);
    if (console > 2) close(console);
  }
  mount_or_say("proc", "/proc", "proc", NULL);
  mount_or_say("sysfs", "/sys", "sysfs", NULL);
  mount_or_say("tmpfs", "/tmp", "tmpfs", "mode=1777");
  mount_or_say("tmpfs", "/dev/shm", "tmpfs", "mode=1777");
  mount_or_say("tmpfs", "/run", "tmpfs", "mode=755");
  mount_or_say("devpts", "/dev/pts", "devpts", "mode=620,ptmxmode=666");
  setenv("PATH", "/usr/bin:/bin", 1);
  setenv("HOME", "/root", 1);
  setenv("TMPDIR", "/tmp", 1);

  struct utsname u;
  uname(&u);
  say("init: %s %s %s\n", u.sysname, u.release, u.machine);
  const double start = now();

  mount_flash();
  char* probe[] = {"/ppc-system/probe", "/tmp", "/flash/ubifs", "/flash/jffs2", NULL};
  run(probe, NULL, 120);

  const char* filter = getenv("PPC_SYSTEM_FILTER");
  const char* timeout_text = getenv("PPC_SYSTEM_TIMEOUT");
  const double timeout = timeout_text ? atof(timeout_text) : 300;
  char* tests = read_file("/ppc-system/tests");
  if (!tests) say("init: no /ppc-system/tests\n");
  char* position = NULL;
  for (char* line = tests ? strtok_r(tests, "\n", &position) : NULL; line; line = strtok_r(NULL, "\n", &position))
    run_binary(line, filter, timeout);
  say("init: tests took %.0f s\n", now() - start);
  umount("/flash/ubifs");
  umount("/flash/jffs2");
  say("ppc-system: %d passed, %d failed, %d skipped\n", passed, failed, skipped);
  sync();
  reboot(RB_POWER_OFF);
  for (;;) pause();
}
