"""Binary netpbm images (P5 grey, P6 colour) as the pixel checks read them."""

HEADER_FIELDS = 4  # magic, width, height, maximum


def parse(data):
    """(width, height, samples) of a binary PGM or PPM held in `data`: the
    header's fields are separated by whitespace, and one blank byte stands
    between the last of them and the samples."""
    fields, pos = [], 0
    while len(fields) < HEADER_FIELDS:
        while data[pos:pos + 1].isspace():
            pos += 1
        end = pos
        while end < len(data) and not data[end:end + 1].isspace():
            end += 1
        if end == pos:
            raise ValueError("not a netpbm image: the header ends early")
        fields.append(data[pos:end])
        pos = end
    return int(fields[1]), int(fields[2]), data[pos + 1:]
