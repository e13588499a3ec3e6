-- The empty data.db that comes with the program. Column order matters: it is
-- the order of the table's rows as other tools see them.
CREATE TABLE T_Table (
    tableid INTEGER PRIMARY KEY,
    address TEXT,
    name TEXT,
    displayoption INTEGER,
    applayteaoption INTEGER,
    moveeffectoption INTEGER,
    downloadwayoption INTEGER,
    password TEXT
);

CREATE TABLE T_Person (
    personid INTEGER,
    personname TEXT,
    personpost TEXT,
    seatdesc TEXT,
    tableid INTEGER
);

CREATE INDEX idx_person_table ON T_Person (tableid, personid);
