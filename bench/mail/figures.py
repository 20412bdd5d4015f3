"""The figures of the mail benchmark: medians and spreads of the runs, ratios, and the report."""

import statistics

from common import IDLE_WINDOW, SETTLE_LIMIT, say


def median(values):
    return statistics.median(values) if values else 0.0


def spread(values, form):
    """The median of the runs' values with their smallest and largest ("-" when there is none:
    a ratio whose every divisor was zero)."""
    if not values:
        return "-"
    if len(values) == 1:
        return form % values[0]
    return (form + " (" + form + "-" + form + ")") % (median(values), min(values), max(values))


def ratios(ours, reference):
    return [o / r for o, r in zip(ours, reference) if r > 0]


def side_figures(work, runs, unit_of_run):
    """The per-run values of one side as (rate, seconds to settle, CPU ms per unit)."""
    return ([work / accepted for accepted, _, _ in runs], [settled for _, settled, _ in runs],
            [cpu * 1000 / unit_of_run for _, _, cpu in runs])


def print_pairs(rows, header, rate_form, cpu_unit):
    say("%-5s %5s %22s %22s %18s %20s %20s %14s %14s" % (
        header[0], "conns", "ours " + header[1], header[2] + " " + header[1], "ratio", "ours CPU " + cpu_unit,
        header[2] + " CPU " + cpu_unit, "CPU ratio", "settle ratio"))
    for label, connections, work, unit, ours, reference in rows:
        our_rates, our_settled, our_cpu = side_figures(work, ours, unit)
        ref_rates, ref_settled, ref_cpu = side_figures(work, reference, unit)
        say("%-5s %5d %22s %22s %18s %20s %20s %14s %14s" % (
            label, connections, spread(our_rates, rate_form), spread(ref_rates, rate_form),
            spread(ratios(our_rates, ref_rates), "%.2f"), spread(our_cpu, "%.3f"), spread(ref_cpu, "%.3f"),
            spread(ratios(ref_cpu, our_cpu), "%.2f"), spread(ratios(ref_settled, our_settled), "%.2f")))


def print_report(args, intakes, retrievals, logins, memory, unsettled):
    say("")
    say("Every message arrived intact (digests of the bodies sent and stored/retrieved match).")
    say("Figures: the median of %d runs, the smallest and largest in brackets; each run puts the same work on"
        % args.runs)
    say("both servers (alternately first), and each side settles (its processes idle for %.1f s) before the other"
        % IDLE_WINDOW)
    say("starts. Ratios (ours / reference for rates, reference / ours for times and CPU, so above 1.0 is ours")
    say("ahead) are the median of the runs' own ratios; compare ratios, not figures of different runs.")
    say("")
    say("SMTP intake (smtp-source): messages per second until every message was accepted (the 250 after the")
    say("data, which both servers send once the message is on disk); CPU: ms of the server's processes per")
    say("message until it settled (Postfix: delivered to the maildirs and idle; ours: idle)")
    print_pairs([(i.label, i.connections, i.messages, i.messages, i.ours, i.reference) for i in intakes],
                ("size", "msg/s", "Postfix"), "%.0f", "ms/msg")
    say("")
    say("POP3 retrieval (a client reading large chunks; RETR and DELE of every message, QUIT): MB per second")
    say("until every mailbox was emptied; as many mailboxes as connections; CPU: ms per message")
    print_pairs([(r.label, r.connections, r.bytes / 1e6, r.per_mailbox * r.connections, r.ours, r.reference)
                 for r in retrievals], ("size", "MB/s", "Dovecot"), "%.1f", "ms/msg")
    for r in retrievals:
        if r.connections == max(args.connections):
            say("  %s: %d messages, %.1f MB a run" % (r.label, r.per_mailbox * r.connections, r.bytes / 1e6))
    say("(both check the same Argon2id hashes at every log-in)")
    say("")
    if logins:
        say("%d POP3 clients connecting and logging in at once (ms from the connect to PASS's +OK), an SMTP NOOP" % args.logins)
        say("after NOOP meanwhile from a process of its own (ms)")
        say("%-16s %22s %22s %22s" % ("", "slowest log-in", "median log-in", "slowest NOOP"))
        for who, key in (("ours", "ours"), ("Dovecot/Postfix", "reference")):
            runs = [figures[key] for figures in logins]
            say("%-16s %22s %22s %22s" % (who, spread([max(l) * 1000 for l, _ in runs], "%.0f"),
                                          spread([median(l) * 1000 for l, _ in runs], "%.0f"),
                                          spread([max(n) * 1000 if n else 0 for _, n in runs], "%.0f")))
        hashes = [figures["hashes"][0] * 1000 for figures in logins]
        say("%-16s %22s   (%d Argon2id checks of the same hashes on %d check processes, as the server's pool)" % (
            "hash checks", spread(hashes, "%.0f"), args.logins, logins[0]["hashes"][1]))
        say("ours' slowest log-in / the hash checks: %s (goal: at most 1.15)" % spread(
            [max(f["ours"][0]) / f["hashes"][0] for f in logins], "%.2f"))
        say("")
    say("Peak memory of our server (VmHWM): %.1f MB after intake, %.1f MB after retrieval, %.1f MB at the end" %
        tuple(m / 1024 for m in memory))
    if any(unsettled.values()):
        say("Settling gave up after %d s (processes still busy): %s" % (
            SETTLE_LIMIT, ", ".join("%s %d times" % (who, n) for who, n in unsettled.items() if n)))
