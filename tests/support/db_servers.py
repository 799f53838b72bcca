"""The test database servers of the ctest fixture db_servers_start, for the Python tests."""
import os


def database_servers():
    """The values of the PostgreSQL server that the ctest fixture db_servers_start
    started ($NERLO_DB_SERVERS/servers.env); None when there is none."""
    folder = os.environ.get("NERLO_DB_SERVERS", "")
    path = os.path.join(folder, "servers.env")
    if not folder or not os.path.exists(path):
        return None
    with open(path) as f:
        return dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)
