"""The exchange's line list (item 14) as the demo's helpers read it."""

NUMBER_CODES = ".1234567890*#FPSABCD"  # the exchange's digit codes; 0 ends a number


def line_numbers(answer):
    """Directory numbers of a line-list answer: status, item and index, then
    four digit codes per line."""
    out = []
    for i in range(3, len(answer) - 3, 4):
        digits = ""
        for code in answer[i:i + 4]:
            if code == 0 or code >= len(NUMBER_CODES):
                break
            digits += NUMBER_CODES[code]
        out.append(digits)
    return out
